# Makes one help page, OUT, from its body in IN: the page's heading <h1> on
# its first line (which titles the page too), then its text. Every page
# shares the head, the style and the link back to the contents of
# Page.html.in. Run as cmake -DIN=... -DOUT=... -P HelpPage.cmake.
file(READ "${IN}" body)
string(REGEX REPLACE "\n$" "" body "${body}")
if(NOT body MATCHES "^<h1>([^\n]*)</h1>")
  message(FATAL_ERROR "${IN} does not start with the page's <h1> heading")
endif()
set(title "${CMAKE_MATCH_1}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Page.html.in" "${OUT}" @ONLY)
