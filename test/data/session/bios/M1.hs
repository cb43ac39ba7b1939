module M1 where
