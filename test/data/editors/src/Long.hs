module Long where

class DefaultProp a where
  dp :: a -> Int

-- | Builds a /parser/ from the *defaults*; see 'dp'.
mkParser :: DefaultProp a => Maybe (Either String (a, [a])) -> (a -> Either String Int) -> [(String, Maybe a)] -> IO (Maybe (Either String [a]))
mkParser = undefined

short :: Int -> Int
short = (+ 1)
