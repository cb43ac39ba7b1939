-- Where a request's time went, phase by phase (TESSEL_WORKER_TRACE names a
-- file each request appends a line to: its source and the seconds taken).
-- The seconds are elapsed and processor time: on a busy machine only the
-- second tells what a phase costs.
module Trace (Trace, timed, writeTrace) where

import Control.Monad.IO.Class (MonadIO, liftIO)
import Data.IORef
import GHC.Clock (getMonotonicTime)
import Numeric (showFFloat)
import System.CPUTime (getCPUTime)

type Trace = IORef [(String, Double, Double)]

timed :: MonadIO m => Trace -> String -> m a -> m a
timed trace name act = do
  t0 <- liftIO getMonotonicTime
  c0 <- liftIO getCPUTime
  r <- act
  t1 <- liftIO getMonotonicTime
  c1 <- liftIO getCPUTime
  liftIO $ modifyIORef' trace ((name, t1 - t0, fromIntegral (c1 - c0) / 1e12) :)
  pure r

writeTrace :: FilePath -> [String] -> [(String, Double, Double)] -> IO ()
writeTrace path argv phases =
  appendFile path $ unwords (source : [n ++ "=" ++ sec t ++ "/" ++ sec c | (n, t, c) <- reverse phases]) ++ "\n"
  where
    source = if null argv then "-" else last argv
    sec x = showFFloat (Just 4) x ""
