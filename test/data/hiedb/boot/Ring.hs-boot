-- The boot interface that breaks the import cycle between Ring and Link.
module Ring where

data Ring

size :: Ring -> Int
