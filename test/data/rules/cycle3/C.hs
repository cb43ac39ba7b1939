module C where
import A
