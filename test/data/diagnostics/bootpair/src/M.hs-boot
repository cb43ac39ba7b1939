module M where
data T
