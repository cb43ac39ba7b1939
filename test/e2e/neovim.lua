-- Drives `tessel lsp` through Neovim's own LSP client, headless, on a copy
-- of test/data/editors, and writes what the editor got as JSON for
-- neovim.test.js to judge: the diagnostics of an edit and of its undoing,
-- hover and definition on every name of a module that includes a header,
-- and completion after a qualifier. Written for Neovim 0.7's client API.
local root = os.getenv('TESSEL_NVIM_ROOT')
local out = os.getenv('TESSEL_NVIM_OUT')
local wait_ms = 120000
local results = {}

local function finish(code)
  local f = assert(io.open(out, 'w'))
  f:write(vim.fn.json_encode(results))
  f:close()
  os.exit(code)
end

local ok, err = pcall(function()
  local id = vim.lsp.start_client({
    name = 'tessel',
    cmd = { os.getenv('TESSEL_EXE'), 'lsp' },
    root_dir = root,
    cmd_cwd = root,
    cmd_env = { TESSEL_TESTING = '1', XDG_CACHE_HOME = os.getenv('TESSEL_NVIM_CACHE') },
  })
  assert(id, 'the client did not start')

  local function open(file)
    vim.cmd('edit ' .. vim.fn.fnameescape(root .. '/' .. file))
    local buf = vim.api.nvim_get_current_buf()
    vim.lsp.buf_attach_client(buf, id)
    return buf
  end
  local function request(buf, method, line, character, extra)
    local params = {
      textDocument = { uri = vim.uri_from_bufnr(buf) },
      position = { line = line, character = character },
    }
    for k, v in pairs(extra or {}) do params[k] = v end
    local r = vim.lsp.buf_request_sync(buf, method, params, wait_ms)
    assert(r and r[id], method .. ' got no answer')
    assert(not r[id].error, method .. ': ' .. vim.inspect(r[id].error))
    return r[id].result
  end
  local function until_(what, cond)
    assert(vim.wait(wait_ms, cond, 100), 'timed out waiting for ' .. what)
  end
  local function line_of(buf, text)
    for n, l in ipairs(vim.api.nvim_buf_get_lines(buf, 0, -1, false)) do
      if l == text then return n - 1 end
    end
    error('no line ' .. text)
  end

  -- Diagnostics: a type error typed into the module appears, and goes when
  -- the edit is undone.
  local q = open('src/Q.hs')
  local use = line_of(q, 'opts = twice z')
  vim.api.nvim_buf_set_lines(q, use, use + 1, true, { 'opts = twice "z"' })
  until_('the diagnostic of the edit', function() return #vim.diagnostic.get(q) > 0 end)
  results.edited = {}
  for _, d in ipairs(vim.diagnostic.get(q)) do
    table.insert(results.edited, { line = d.lnum, severity = d.severity, message = d.message })
  end
  results.editedLine = use
  vim.api.nvim_buf_set_lines(q, use, use + 1, true, { 'opts = twice z' })
  until_('the diagnostics to clear', function() return #vim.diagnostic.get(q) == 0 end)
  results.cleared = true

  -- Hover and definition on every name of the module under the #include.
  local n = open('src/N.hs')
  results.names = {}
  for k, l in ipairs(vim.api.nvim_buf_get_lines(n, 0, -1, false)) do
    if l:match('^[xyz]') then
      local col = 0
      while true do
        local s = l:find('%f[%w][xyz]%f[^%w]', col + 1)
        if not s then break end
        local hover = request(n, 'textDocument/hover', k - 1, s - 1)
        local defs = request(n, 'textDocument/definition', k - 1, s - 1)
        table.insert(results.names, {
          name = l:sub(s, s), line = k - 1, character = s - 1,
          hover = hover, definition = defs,
        })
        col = s
      end
    end
  end

  -- Completion after a qualifier, at the end of a new last line.
  local last = vim.api.nvim_buf_line_count(q)
  vim.api.nvim_buf_set_lines(q, last, last, true, { 'probe = L.so' })
  local items = request(q, 'textDocument/completion', last, #'probe = L.so')
  results.completion = {}
  for _, i in ipairs(items.items or items) do table.insert(results.completion, i.label) end

  vim.lsp.stop_client(id)
  until_('the server to stop', function() return vim.lsp.get_client_by_id(id) == nil end)
end)

if not ok then
  results.error = tostring(err)
  finish(1)
else
  finish(0)
end
