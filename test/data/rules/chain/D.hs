module D where
import C
import C ()
