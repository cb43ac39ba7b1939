{-# LANGUAGE CPP, ScopedTypeVariables #-}
-- Where the worker's bytes go. User code runs in this process (splices): what
-- it writes to standard output or error, or reads from standard input, must
-- never reach the protocol or GHC's messages. So descriptors 0, 1 and 2 point
-- at /dev/null for the worker's whole life; the protocol uses private
-- duplicates of the descriptors it was started with, and GHC's own output
-- for a request (its log action, its fatal messages) is written to capture
-- files of the request. GHC's JSON log action writes to the global stdout
-- handle, so for each message stdout is pointed at the capture file and
-- back: the exact bytes the ghc program would print, with nothing of user
-- code's among them.
module Channels
  ( Channels (..),
    openChannels,
    Capture,
    captured,
    privateFlags,
    privateLog,
    captureFatal,
  )
where

import Control.Exception
import GHC (Ghc)
import GHC.Driver.Session (DynFlags (..))
import GHC.IO.Handle (hDuplicate, hDuplicateTo)
import System.IO
#if __GLASGOW_HASKELL__ >= 906
import GHC.Driver.Monad (pushLogHookM)
#else
import GHC.Driver.Monad (modifySession)
import GHC.Driver.Types (HscEnv (..))
#endif

data Channels = Channels
  { -- The protocol: requests in, answers out.
    chRequests :: Handle,
    chAnswers :: Handle,
    -- The error stream the worker started with (the pool logs it).
    chStrayErr :: Handle,
    chSinkOut :: Handle,
    chSinkIn :: Handle,
    -- The encodings GHC chose its quotes and line ends for.
    chEncodings :: (Maybe TextEncoding, Maybe TextEncoding)
  }

openChannels :: IO Channels
openChannels = do
  requests <- hDuplicate stdin
  answers <- hDuplicate stdout
  strayErr <- hDuplicate stderr
  mapM_ (`hSetBinaryMode` True) [requests, answers]
  hSetBuffering answers (BlockBuffering Nothing)
  encodings <- (,) <$> hGetEncoding stdout <*> hGetEncoding stderr
  sinkOut <- openBinaryFile "/dev/null" WriteMode
  sinkIn <- openBinaryFile "/dev/null" ReadMode
  let ch = Channels requests answers strayErr sinkOut sinkIn encodings
  hDuplicateTo sinkIn stdin
  toSink ch
  pure ch

-- Points descriptors 1 and 2 at the sink, with the encodings GHC chose.
toSink :: Channels -> IO ()
toSink ch = do
  hDuplicateTo (chSinkOut ch) stdout
  hDuplicateTo (chSinkOut ch) stderr
  restoreEncodings ch

restoreEncodings :: Channels -> IO ()
restoreEncodings ch = do
  mapM_ (hSetEncoding stdout) (fst (chEncodings ch))
  mapM_ (hSetEncoding stderr) (snd (chEncodings ch))

-- The capture files of one request: what GHC writes to its standard output
-- and error.
data Capture = Capture {capChannels :: Channels, capOut :: Handle, capErr :: Handle}

-- Runs act with fresh capture files at the two paths; an exception of act
-- is reported on the error capture as the ghc program reports it.
captured :: Channels -> FilePath -> FilePath -> (Capture -> IO a) -> (Capture -> SomeException -> IO a) -> IO a
captured ch outPath errPath act failed =
  bracket open close $ \cap -> do
    r <- try (act cap)
    -- User code may have left bytes in stdout's buffer: they go to the sink.
    flushQuietly stdout
    flushQuietly stderr
    toSink ch
    either (failed cap) pure r
  where
    open = do
      o <- openBinaryFile outPath WriteMode
      e <- openBinaryFile errPath WriteMode
      mapM_ (hSetEncoding o) (fst (chEncodings ch))
      mapM_ (hSetEncoding e) (snd (chEncodings ch))
      pure (Capture ch o e)
    close cap = hClose (capOut cap) >> hClose (capErr cap)

-- A splice may have closed stdout or stderr, or left them in a state that
-- cannot flush: its bytes are no one's.
flushQuietly :: Handle -> IO ()
flushQuietly h = hFlush h `catch` \(_ :: SomeException) -> pure ()

-- GHC 9.0 keeps the log action in the flags, 9.6 in the session's
-- logger: the flags, and the session, with their log action writing to
-- the request's capture files. The session's is what prints the errors
-- thrown before the command line's flags are set (-Werror's of flag
-- warnings).
privateFlags :: Capture -> DynFlags -> DynFlags
privateLog :: Capture -> Ghc ()
#if __GLASGOW_HASKELL__ >= 906
privateFlags _ dflags = dflags
privateLog cap = pushLogHookM (\act flags c sp m -> onCapture cap (act flags c sp m))
#else
privateFlags cap dflags = dflags {log_action = \df r s sp m -> onCapture cap (log_action dflags df r s sp m)}
privateLog cap = modifySession (\env -> env {hsc_dflags = privateFlags cap (hsc_dflags env)})
#endif

-- Runs act, which writes to the global stdout and stderr handles, with those
-- pointed at the capture files.
onCapture :: Capture -> IO a -> IO a
onCapture cap act = do
  let ch = capChannels cap
  flushQuietly stdout
  flushQuietly stderr
  hFlush (capOut cap) >> hFlush (capErr cap)
  hDuplicateTo (capOut cap) stdout
  hDuplicateTo (capErr cap) stderr
  restoreEncodings ch
  act `finally` (flushQuietly stdout >> flushQuietly stderr >> toSink ch)

-- GHC's fatal messages and exceptions, as the ghc program prints them on
-- its standard error.
captureFatal :: Capture -> String -> IO ()
captureFatal cap text = hPutStrLn (capErr cap) text >> hFlush (capErr cap)
