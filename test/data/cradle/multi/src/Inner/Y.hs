module Inner.Y where
