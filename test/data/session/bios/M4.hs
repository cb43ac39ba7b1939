module M4 where
