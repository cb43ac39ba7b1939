module M9 where
