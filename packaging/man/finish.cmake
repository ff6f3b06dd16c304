# Touches up a page help2man wrote: the value lists "a|b|c" of the help text get a break point
# after each bar, and the text is set ragged-right, so that troff can wrap the long lists of
# values instead of overrunning or stretching the line.
#   cmake -DPAGE=<file.1> -P finish.cmake
file(READ "${PAGE}" text)
string(REPLACE "|" "|\\:" text "${text}")
string(REGEX REPLACE "\n\\.SH " "\n.ad l\n.SH " text "${text}")
file(WRITE "${PAGE}" "${text}")
