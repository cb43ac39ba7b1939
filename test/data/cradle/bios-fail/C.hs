module C where
