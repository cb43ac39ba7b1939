{-# LANGUAGE OverloadedRecordDot #-}
module Dot where

import Shapes

data Point = Point { px :: Int, py :: Int, label :: String }

newtype Wrap = Wrap { unwrap :: Point }

norm :: Point -> Int
norm p = p.px * p.px + p.py * p.py

widthOf :: Shape -> Double
widthOf s = s.width

inner :: Wrap -> Int
inner w = w.unwrap.px
