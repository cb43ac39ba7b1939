module M18 where
