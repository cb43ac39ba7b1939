module M5 where
