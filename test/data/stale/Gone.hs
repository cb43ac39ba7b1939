module Gone (uniquelyGone) where

uniquelyGone :: Int
uniquelyGone = 1
