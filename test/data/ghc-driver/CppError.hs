{-# LANGUAGE CPP #-}
module CppError where

#error this configuration is not supported
