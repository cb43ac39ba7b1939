module M15 where
