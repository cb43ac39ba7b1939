module M17 where
