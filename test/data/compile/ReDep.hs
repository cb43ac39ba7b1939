module ReDep (module Dep) where

import Dep
