module M20 where
