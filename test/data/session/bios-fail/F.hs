module F where
