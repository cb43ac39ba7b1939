module M16 where
