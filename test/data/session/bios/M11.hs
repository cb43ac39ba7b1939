module M11 where
