module M7 where
