/* Replaces ANSWER with the integer literal 42 wherever it is included. */
#define ANSWER 42
