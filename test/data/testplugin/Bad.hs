module Bad where

x = = 1
