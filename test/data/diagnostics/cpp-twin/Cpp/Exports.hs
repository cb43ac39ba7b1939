module Cpp.Exports (always, conditional) where

always :: Bool
always = True

conditional :: Bool
conditional = False
