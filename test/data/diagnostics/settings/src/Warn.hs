{-# LANGUAGE CPP #-}
module Warn (answer) where

#warning "answer is not final"

answer :: Int
answer = 42
