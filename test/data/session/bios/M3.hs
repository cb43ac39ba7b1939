module M3 where
