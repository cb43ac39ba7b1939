module B where
import C
