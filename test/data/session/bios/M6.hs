module M6 where
