module M8 where
