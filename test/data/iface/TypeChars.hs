{-# LANGUAGE CPP, DataKinds #-}
-- | Type-level characters (GHC 9.2 on) in an interface: empty under 9.0.
module TypeChars where

#if __GLASGOW_HASKELL__ >= 902
import Data.Proxy (Proxy (..))

letters :: Proxy 'x' -> Proxy '\'' -> Proxy '\955' -> ()
letters _ _ _ = ()
#endif
