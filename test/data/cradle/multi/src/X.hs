module X where
