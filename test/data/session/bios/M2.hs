module M2 where
