module M14 where
