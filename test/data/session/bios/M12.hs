module M12 where
