module M13 where
