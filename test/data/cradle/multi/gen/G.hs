module G where
