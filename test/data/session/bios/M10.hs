module M10 where
