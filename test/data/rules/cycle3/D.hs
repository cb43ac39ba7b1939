module D where
import A
