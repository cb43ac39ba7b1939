/* Makes the preprocessor substitute 42 for ANSWER in including sources. */
#define ANSWER 42
