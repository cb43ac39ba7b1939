module B where
