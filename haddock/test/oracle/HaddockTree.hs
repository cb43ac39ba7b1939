-- Test oracle: the document tree that Debian's haddock-library parses from
-- each documentation string. Reads NUL-separated UTF-8 strings on standard
-- input and prints one `show`n tree per line, identifiers reduced to their
-- plain names.
import qualified Data.ByteString as B
import qualified Data.ByteString.Char8 as BC
import qualified Data.Text as T
import qualified Data.Text.Encoding as TE
import qualified Data.Text.Encoding.Error as TE
import Documentation.Haddock.Parser (parseParas, toRegular)
import Documentation.Haddock.Types (MetaDoc (..), DocH)
import System.IO

main :: IO ()
main = do
  hSetEncoding stdout utf8
  input <- B.getContents
  let docs = map (T.unpack . TE.decodeUtf8With TE.lenientDecode) (BC.split '\0' input)
  mapM_ (putStrLn . tree) (if null docs then [] else init docs)
  where
    tree s = show (toRegular (_doc (parseParas Nothing s)) :: DocH () String)
