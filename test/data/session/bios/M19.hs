module M19 where
