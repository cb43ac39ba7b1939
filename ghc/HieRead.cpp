// The `.hie` decoder for GHC 9.0.2's and 9.6.6's formats; see HieRead.hpp.
#include "ghc/HieRead.hpp"

#include "ghc/HieQuery.hpp"
#include "ghc/KnownKey.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace ghc {

namespace {

// Reads the header lines; the cursor ends at the first byte after them.
std::optional<HieHeader> decodeHeader(BinReader& in) {
  // The length is tested first, so a file shorter than the magic is reported as not being a .hie
  // file. The three bytes are consumed by the comparison.
  if (in.remaining() < 3 ||
      std::string_view(reinterpret_cast<const char*>(in.getBytes(3).data()), 3) != "HIE") {
    in.failAt(0, "not a .hie file (bad magic)");
    return std::nullopt;
  }
  // Reads up to a newline, which is consumed but not returned. With a limit of 20, a line of 20
  // bytes passes and a 21st byte other than the newline fails. A failure returns an empty string,
  // the same as an empty line, so callers must test `in.ok()`.
  auto line = [&](std::size_t maxLen) {
    std::string s;
    while (in.ok()) {
      const std::uint8_t c = in.getByte();
      if (!in.ok()) break;
      if (c == '\n') return s;
      if (s.size() >= maxLen) {
        in.fail("header line too long");
        break;
      }
      s += static_cast<char>(c);
    }
    return std::string{};
  };
  HieHeader h;
  // Kept so that a bad version is reported at the start of its line, not at the cursor, which by
  // then is past it.
  const std::size_t versionAt = in.tell();
  std::string version = line(20);
  if (!in.ok()) return std::nullopt;
  // Any 18 digits fit in 64 bits, so `stoll` below cannot throw. The line may hold up to 20 bytes,
  // so numbers of 19 or 20 digits get this far and are refused here.
  if (version.empty() ||
      !std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      version.size() > 18) {
    in.failAt(versionAt, fmt::format("bad .hie version line \"{}\"", version));
    return std::nullopt;
  }
  h.version = std::stoll(version);
  h.ghcVersion = line(64);
  if (!in.ok()) return std::nullopt;
  return h;
}

// GHC's instances, over a reader whose dictionary and name table are set.
// 9.6 writes what 9.0 does but for type-level characters (a third literal
// tag) and exports (names or fields, fields with their selector flag).
// Thread-safety: one thread at a time (it drives one BinReader).
class Decoder {
public:
  // Any version other than 9.6's is read by the 9.0 rules, so the caller must have turned away
  // unknown versions first.
  Decoder(BinReader& in, std::int64_t version) : in_(in), v9066_(version == kHieVersion9066) {}

  // The fields lie in the file in this order and share one cursor, so the statements cannot be
  // reordered. Failures are not tested field by field: the caller must check the reader before
  // using the result, which may be partly filled.
  HieFile file() {
    HieFile f;
    f.hie_hs_file = in_.getString();
    f.hie_module = in_.getModule();
    f.hie_types = typeTable();
    f.hie_asts = asts();
    f.hie_exports = in_.getList([this] { return avail(); }, 2);
    auto src = in_.getByteString();
    // Copies the source text, so that the result does not depend on the caller's byte buffer.
    f.hie_hs_src.assign(reinterpret_cast<const char*>(src.data()), src.size());
    // A failed read leaves tables and trees incomplete, so indices are judged only when everything
    // was read.
    if (in_.ok()) checkTypeIndices(f);
    return f;
  }

private:
  BinReader& in_;
  const bool v9066_;
  std::vector<TypeIndex*> typeRefs_; // every type index read, checked at the end

  // Reads a constructor tag from 0 to `max` inclusive. A larger one fails the reader at the tag's
  // own position. After any failure the result is 0, so switches and enum casts on it see a value
  // within the range, and callers go on without a test of their own.
  std::uint8_t tag(std::uint8_t max, std::string_view what) {
    const std::size_t at = in_.tell();
    const std::uint8_t t = in_.getByte();
    if (in_.ok() && t > max) in_.failAt(at, fmt::format("bad {} tag {}", what, t));
    return in_.ok() ? t : 0;
  }

  std::int32_t int32(std::string_view what) { return in_.getInt32Field(what); }

  // The range is not tested here, as the size of the table is unknown while its entries are being
  // read; `checkTypeIndices` does it at the end.
  TypeIndex typeIndex() { return int32("type index"); }

  std::vector<HieTypeFlat> typeTable() {
    const std::size_t at = in_.tell();
    const std::int64_t lo = in_.getInt();
    const std::int64_t hi = in_.getInt();
    if (!in_.ok()) return {};
    std::vector<HieTypeFlat> types = in_.getList([this] { return type(); }, 2);
    // The bounds are inclusive and start at zero: three entries need (0, 2), an empty table needs
    // (0, -1).
    if (in_.ok() && (lo != 0 || hi != static_cast<std::int64_t>(types.size()) - 1))
      in_.failAt(at, fmt::format("type table bounds ({}, {}) do not match its {} entries", lo, hi,
                                 types.size()));
    return types;
  }

  HieArgs args() {
    HieArgs a;
    a.args = in_.getList(
        [this] {
          // The flag comes before the index in the file, so it is read in a statement of its own.
          bool visible = in_.getBool();
          return std::pair{visible, typeIndex()};
        },
        2);
    return a;
  }

  IfaceTyCon tyCon() {
    IfaceTyCon tc;
    tc.ifaceTyConName = in_.getName();
    // The casts here and below take the tag as the enumerator's value, so the enums must keep the
    // numbering of the file, and the bound given to `tag` must be the last enumerator.
    tc.ifaceTyConInfo.ifaceTyConIsPromoted = static_cast<PromotionFlag>(tag(1, "PromotionFlag"));
    switch (tag(3, "IfaceTyConSort")) {
    case 0:
      tc.ifaceTyConInfo.ifaceTyConSort = IfaceNormalTyCon{};
      break;
    case 1: {
      IfaceTupleTyCon t;
      t.arity = int32("arity");
      t.sort = static_cast<TupleSort>(tag(2, "TupleSort"));
      tc.ifaceTyConInfo.ifaceTyConSort = t;
      break;
    }
    case 2:
      tc.ifaceTyConInfo.ifaceTyConSort = IfaceSumTyCon{int32("arity")};
      break;
    case 3:
      tc.ifaceTyConInfo.ifaceTyConSort = IfaceEqualityTyCon{};
      break;
    }
    return tc;
  }

  HieTypeFlat type() {
    // Reads one entry of the flat table. Its parts are indices of other entries, not nested types,
    // so there is no recursion however deep the type is.
    switch (tag(8, "HieType")) {
    case 0:
      return HTyVarTy{in_.getName()};
    case 1: {
      HAppTy t;
      t.fun = typeIndex();
      t.args = args();
      return t;
    }
    case 2: {
      HTyConApp t;
      t.tyCon = tyCon();
      t.args = args();
      return t;
    }
    case 3: {
      HForAllTy t;
      t.var = in_.getName();
      t.kind = typeIndex();
      // The flag lies between the kind and the body; reading the two indices together would shift
      // everything after them.
      t.flag = static_cast<ArgFlag>(tag(2, "ArgFlag"));
      t.body = typeIndex();
      return t;
    }
    case 4: {
      HFunTy t;
      t.mult = typeIndex();
      t.arg = typeIndex();
      t.res = typeIndex();
      return t;
    }
    case 5: {
      HQualTy t;
      t.pred = typeIndex();
      t.body = typeIndex();
      return t;
    }
    case 6: {
      // Read without `tag`, since literal tags start at 1 and the highest one depends on the
      // version.
      const std::size_t at = in_.tell();
      switch (in_.getByte()) {
      case 1:
        return HLitTy{IfaceNumTyLit{in_.getInteger()}};
      case 2:
        return HLitTy{IfaceStrTyLit{in_.getFastString()}};
      case 3:
        // In the 9.0 format this tag is no literal, so it falls through and is refused like any
        // unknown one. The value returned there is a filler for a reader that has already failed.
        if (v9066_) return HLitTy{IfaceCharTyLit{in_.getChar()}};
        [[fallthrough]];
      default:
        if (in_.ok()) in_.failAt(at, "bad IfaceTyLit tag");
        return HCoercionTy{};
      }
    }
    case 7:
      return HCastTy{typeIndex()};
    // Only tag 8 gets here, because `tag` admits nothing above it.
    default:
      return HCoercionTy{};
    }
  }

  HieASTs asts() {
    HieASTs a;
    a.getAsts = in_.getList(
        [this] {
          // The path precedes the tree in the file and must be read before `ast` moves the cursor
          // on.
          FastString path = in_.getFastString();
          return std::pair{path, ast()};
        },
        2);
    // Ascending by path text (GHC's order may follow its string uniques).
    std::stable_sort(a.getAsts.begin(), a.getAsts.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    return a;
  }

  // Reads a node's own fields and its child count; the children follow.
  std::size_t nodeHead(HieAST& node) {
    node.sourcedNodeInfo.getSourcedNodeInfo = in_.getList(
        [this] {
          auto origin = static_cast<NodeOrigin>(tag(1, "NodeOrigin"));
          return std::pair{origin, nodeInfo()};
        },
        4);
    node.nodeSpan = in_.getRealSrcSpan();
    const std::size_t n = in_.getListLength(7);
    // This reservation carries `ast`: it holds pointers to children while their siblings are
    // appended, and a reallocation would leave them dangling.
    node.nodeChildren.reserve(n);
    return n;
  }

  // Iterative, so that deeply nested expressions cannot exhaust the stack.
  HieAST ast() {
    HieAST root;
    // A node whose head has been read, with the number of its children still to come.
    struct Frame {
      HieAST* node;
      std::size_t left;
    };
    // Nodes lie in the file parent first. If the root has children A and B, and A has a child C,
    // the heads are read as root, A, C, B: A's frame stays on top until its count reaches zero,
    // then the root's frame goes on with B.
    std::vector<Frame> stack{{&root, nodeHead(root)}};
    // A failure ends the walk with a partial tree, which is discarded when the caller tests the
    // reader.
    while (!stack.empty() && in_.ok()) {
      Frame& top = stack.back();
      if (top.left == 0) {
        stack.pop_back();
        continue;
      }
      // Counted before the push below, which may reallocate the stack and leave `top` dangling.
      // Nothing may use `top` after that push.
      --top.left;
      // Capacity was reserved for every child: the pointer stays valid.
      HieAST& child = top.node->nodeChildren.emplace_back();
      const std::size_t n = nodeHead(child);
      stack.push_back({&child, n});
    }
    return root;
  }

  NodeInfo nodeInfo() {
    NodeInfo ni;
    ni.nodeAnnotations = in_.getList(
        [this] {
          // Constructor first, then type: the order in the file.
          FastString con = in_.getFastString();
          return NodeAnnotation{con, in_.getFastString()};
        },
        2);
    ni.nodeType = in_.getList([this] { return typeIndex(); });
    ni.nodeIdentifiers = in_.getList(
        [this] {
          Identifier id;
          // Tag 0 is a module name, tag 1 an ordinary name.
          if (tag(1, "Identifier") == 0)
            id = in_.getModuleName();
          else
            id = in_.getName();
          return std::pair{std::move(id), details()};
        },
        3);
    // GHC wrote these sets and maps in the order of its uniques and string
    // table; restore the order of ours so that merges can be linear.
    std::sort(ni.nodeAnnotations.begin(), ni.nodeAnnotations.end());
    ni.nodeAnnotations.erase(std::unique(ni.nodeAnnotations.begin(), ni.nodeAnnotations.end()),
                             ni.nodeAnnotations.end());
    auto& ids = ni.nodeIdentifiers;
    // Stable, so that entries for the same identifier keep the order of the file, and the type
    // read first is the one that combining them keeps.
    std::stable_sort(ids.begin(), ids.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t out = 0;
    // Compacts in place, with `out` counting the finished entries. For x, x, y the second x is
    // combined into slot 0, y moves to slot 1, and the list is cut to two.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // In a sorted list, not being less than the next entry means being equal to it.
      if (out > 0 && !(ids[out - 1].first < ids[i].first)) {
        ids[out - 1].second = combineIdentifierDetails(ids[out - 1].second, ids[i].second);
      } else {
        // The test avoids moving an entry onto itself while no duplicate has been met yet.
        if (out != i) ids[out] = std::move(ids[i]);
        ++out;
      }
    }
    ids.resize(out);
    return ni;
  }

  IdentifierDetails details() {
    IdentifierDetails d;
    d.identType = in_.getMaybe([this] { return typeIndex(); });
    d.identInfo = in_.getList([this] { return contextInfo(); });
    // `combineIdentifierDetails` merges these lists linearly, so they must be ascending.
    // Duplicates are judged by the same `<` that the merge uses.
    std::sort(d.identInfo.begin(), d.identInfo.end());
    d.identInfo.erase(
        std::unique(d.identInfo.begin(), d.identInfo.end(),
                    [](const auto& x, const auto& y) { return !(x < y) && !(y < x); }),
        d.identInfo.end());
    return d;
  }

  std::optional<RealSrcSpan> maybeSpan() {
    return in_.getMaybe([this] { return in_.getRealSrcSpan(); });
  }

  Scope scope() {
    // The default case is tag 0, which is also what a failed read yields.
    switch (tag(2, "Scope")) {
    case 1:
      return LocalScope{in_.getRealSrcSpan()};
    case 2:
      return ModuleScope{};
    default:
      return NoScope{};
    }
  }

  ContextInfo contextInfo() {
    // Each case reads its fields in the order of the file, one statement each. The default stands
    // for tag 11, the highest one admitted.
    switch (tag(11, "ContextInfo")) {
    case 0:
      return Use{};
    case 1:
      return IEThing{static_cast<IEType>(tag(3, "IEType"))};
    case 2:
      return TyDecl{};
    case 3: {
      ValBind v;
      v.bindType = static_cast<BindType>(tag(1, "BindType"));
      v.scope = scope();
      v.span = maybeSpan();
      return v;
    }
    case 4: {
      PatternBind p;
      p.scope = scope();
      p.patternScope = scope();
      p.span = maybeSpan();
      return p;
    }
    case 5:
      return ClassTyDecl{maybeSpan()};
    case 6: {
      Decl d;
      d.declType = static_cast<DeclType>(tag(6, "DeclType"));
      d.span = maybeSpan();
      return d;
    }
    case 7: {
      TyVarBind t;
      t.scope = scope();
      // Resolved scopes are a list of scopes. Unresolved ones are a list of names with an optional
      // span, which `getScopeFromContext` leaves out of its answer.
      if (tag(1, "TyVarScope") == 0) {
        t.tyVarScope = ResolvedScopes{in_.getList([this] { return scope(); })};
      } else {
        UnresolvedScope u;
        u.names = in_.getList([this] { return in_.getName(); });
        u.span = maybeSpan();
        t.tyVarScope = std::move(u);
      }
      return t;
    }
    case 8: {
      RecField r;
      r.context = static_cast<RecFieldContext>(tag(3, "RecFieldContext"));
      r.span = maybeSpan();
      return r;
    }
    case 9:
      return MatchBind{};
    case 10: {
      EvidenceVarBind e;
      e.source = evSource();
      e.scope = scope();
      e.span = maybeSpan();
      return e;
    }
    default:
      return EvidenceVarUse{};
    }
  }

  EvVarSource evSource() {
    // The default stands for tag 5, a let binding with the list of names it carries.
    switch (tag(5, "EvVarSource")) {
    case 0:
      return EvPatternBind{};
    case 1:
      return EvSigBind{};
    case 2:
      return EvWrapperBind{};
    case 3:
      return EvImplicitBind{};
    case 4: {
      EvInstBind b;
      b.isSuperInst = in_.getBool();
      b.cls = in_.getName();
      return b;
    }
    default:
      return EvLetBind{in_.getList([this] { return in_.getName(); })};
    }
  }

  FieldLabel fieldLabel() {
    FieldLabel fl;
    fl.flLabel = in_.getFastString();
    fl.flIsOverloaded = in_.getBool();
    // Present only in the 9.6 format, between the overloading flag and the selector. Under 9.0 the
    // field keeps its initial value, and reading it there would misplace the rest of the file.
    if (v9066_) fl.flHasFieldSelector = in_.getBool();
    fl.flSelector = in_.getName();
    return fl;
  }

  AvailInfo avail() {
    if (v9066_) return avail9066();
    // In the 9.0 format a single export is just a name, with no field attached. A type carries its
    // names and its fields as two separate lists.
    if (tag(1, "AvailInfo") == 0) return Avail{in_.getName(), std::nullopt};
    AvailTC a;
    a.name = in_.getName();
    a.pieces = in_.getList([this] { return in_.getName(); });
    a.fields = in_.getList([this] { return fieldLabel(); }, 3);
    return a;
  }

  // 9.6: `Avail GreName | AvailTC Name [GreName]`, a GreName being a name
  // (tag 0) or a field (tag 1); a type's names and fields keep their order
  // within each kind.
  AvailInfo avail9066() {
    const bool tc = tag(1, "AvailInfo") == 1;
    if (!tc) {
      if (tag(1, "GreName") == 0) return Avail{in_.getName(), std::nullopt};
      FieldLabel fl = fieldLabel();
      // A field exported on its own is named by its selector, copied here before the label is
      // moved. The label is kept with it so that `availNames` can leave out overloaded fields.
      Name selector = fl.flSelector;
      return Avail{std::move(selector), std::move(fl)};
    }
    AvailTC a;
    a.name = in_.getName();
    const std::size_t n = in_.getListLength(2);
    // Names and fields come mixed in one list and are sorted into two: name f, field x, name g
    // gives pieces f, g and fields x. Testing the reader stops the loop at the first failure,
    // whatever count was read.
    for (std::size_t i = 0; i < n && in_.ok(); ++i) {
      if (tag(1, "GreName") == 0)
        a.pieces.push_back(in_.getName());
      else
        a.fields.push_back(fieldLabel());
    }
    return a;
  }

  // Type indices must name entries of the table, so that consumers can index
  // without checks. Within the table GHC numbers a type after its parts, so
  // every reference points backwards; insisting on that rules out cycles, and
  // a printer that follows indices always terminates.
  void checkTypeIndices(const HieFile& f) {
    const auto n = static_cast<TypeIndex>(f.hie_types.size());
    std::optional<std::string> problem;
    // The limit that references must stay below. During the table pass it is the entry being
    // checked: with five types, entry 3 may refer to 0, 1 or 2, while 4 is refused as not earlier
    // and 5 as out of range.
    TypeIndex self = n;
    auto check = [&](TypeIndex i) {
      // Keeps the first problem found; later ones do not replace it.
      if (problem) return;
      if (i < 0 || i >= n)
        problem = fmt::format("type index {} out of range ({} types)", i, n);
      else if (i >= self)
        problem = fmt::format("type {} refers to type {}, not an earlier one", self, i);
    };
    for (self = 0; self < n && !problem; ++self) {
      // The alternatives without a branch here hold no type indices. A new alternative that has
      // some needs its own branch, or its indices go unchecked.
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, HAppTy>) {
              check(x.fun);
              for (auto& [v, i] : x.args.args)
                check(i);
            } else if constexpr (std::is_same_v<T, HTyConApp>) {
              for (auto& [v, i] : x.args.args)
                check(i);
            } else if constexpr (std::is_same_v<T, HForAllTy>) {
              check(x.kind);
              check(x.body);
            } else if constexpr (std::is_same_v<T, HFunTy>) {
              check(x.mult);
              check(x.arg);
              check(x.res);
            } else if constexpr (std::is_same_v<T, HQualTy>) {
              check(x.pred);
              check(x.body);
            } else if constexpr (std::is_same_v<T, HCastTy>) {
              check(x.ty);
            }
          },
          f.hie_types[static_cast<std::size_t>(self)]);
    }
    // Nodes may refer to any entry of the table, so the limit goes back to its full size and only
    // the range test can still fail.
    self = n;
    // An explicit stack again, for the same depth of nesting that `ast` allows. The order of the
    // visits does not affect whether the file is accepted.
    std::vector<const HieAST*> stack;
    for (const auto& [path, root] : f.hie_asts.getAsts)
      stack.push_back(&root);
    while (!stack.empty() && !problem) {
      const HieAST* node = stack.back();
      stack.pop_back();
      for (const auto& [origin, ni] : node->sourcedNodeInfo.getSourcedNodeInfo) {
        for (TypeIndex i : ni.nodeType)
          check(i);
        for (const auto& [id, d] : ni.nodeIdentifiers)
          if (d.identType) check(*d.identType);
      }
      for (const HieAST& c : node->nodeChildren)
        stack.push_back(&c);
    }
    // Failing the reader is how the result reaches `readHieFileFromBytes`, which tests it after
    // `file` returns.
    if (problem) in_.fail(*problem);
  }
};

} // namespace

// Does not compare the version with the known ones, so it can report on files that `readHieFile`
// refuses.
ReadResult<HieHeader> readHieFileHeader(const std::string& path) {
  auto bytes = readFileBytes(path);
  if (!bytes) return bytes.error();
  BinReader in(bytes.value(), path);
  auto h = decodeHeader(in);
  // `decodeHeader` returns nothing only after failing the reader, so there is an error to pass on.
  if (!h) return in.error();
  return *h;
}

ReadResult<HieFileResult> readHieFileFromBytes(std::span<const std::uint8_t> bytes,
                                               const std::string& path, NameCache& cache) {
  BinReader in(bytes, path);
  auto header = decodeHeader(in);
  if (!header) return in.error();
  // Refused before anything after the header is interpreted, as the layout is known for these two
  // versions only. The offset 3 is where the version line starts, right after the magic.
  if (header->version != kHieVersion9002 && header->version != kHieVersion9066)
    return BinaryError{path, 3,
                       fmt::format("unsupported .hie format version {} (written by GHC {}); this "
                                   "reader knows {} and {}",
                                   header->version, header->ghcVersion, kHieVersion9002,
                                   kHieVersion9066)};
  const KnownKeyVersion keys =
      header->version == kHieVersion9066 ? KnownKeyVersion::Ghc9066 : KnownKeyVersion::Ghc9002;
  // Comes before the dictionary and the names go through the cache. A returned text is the reason
  // for refusal and ends the read.
  if (auto refused = useKnownKeysOf(cache, keys)) return BinaryError{path, 3, *refused};
  // Two pointers follow the header: to the dictionary, then to the name table.
  auto dict = readDictionaryAt(in, cache.interner());
  if (!in.ok()) return in.error();
  // The reader is given pointers to `dict` and, below, to `names`. Both locals must therefore
  // outlive the decoding.
  in.setDictionary(&dict);
  const std::size_t namesPtrAt = in.tell();
  const std::size_t namesPtr = in.getBinPtr();
  // The data begin right after the second pointer. The position is noted because the name table,
  // which lies elsewhere, has to be loaded first: the data refer to names through it.
  const std::size_t dataAt = in.tell();
  if (!in.ok()) return in.error();
  // Checked before the seek, so that the error names the pointer's own position and value.
  if (namesPtr > in.size())
    return BinaryError{path, namesPtrAt,
                       fmt::format("name table pointer {} past end of file", namesPtr)};
  in.seek(namesPtr);
  auto names = readHieNameTable(in, cache);
  if (!in.ok()) return in.error();
  in.setNameTable(&names);
  in.seek(dataAt);
  HieFileResult result;
  result.hie_file_result_version = header->version;
  result.hie_file_result_ghc_version = header->ghcVersion;
  result.hie_file_result = Decoder(in, header->version).file();
  // The result is handed out only if the whole decode and the index check succeeded; otherwise the
  // partly filled value is dropped.
  if (!in.ok()) return in.error();
  return result;
}

ReadResult<HieFileResult> readHieFile(const std::string& path, NameCache& cache) {
  auto bytes = readFileBytes(path);
  if (!bytes) return bytes.error();
  // The bytes live only for this call, so the result must own all it holds.
  return readHieFileFromBytes(bytes.value(), path, cache);
}

} // namespace ghc
