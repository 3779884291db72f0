# Deployment settings: each is a build default that the settings files
# (/etc/plexoradian/plexoradian.conf, then the user's) and an environment
# variable of the same name override when the shell starts.
set(PLEXORADIAN_SERVER_HOST "localhost" CACHE STRING
    "Host name of the product server in the start URL")
set(PLEXORADIAN_IGNORE_CERT_ERRORS "0" CACHE STRING
    "1: accept server certificates that cannot be verified")
set(PLEXORADIAN_CA_FILE "" CACHE FILEPATH
    "PEM file of extra certificate authorities trusted beside the system's")
set(PLEXORADIAN_MARKER_HEADER_NAME "shell" CACHE STRING
    "Name of the marker header added to every re-issued request")
set(PLEXORADIAN_MARKER_HEADER_VALUE "plexo" CACHE STRING
    "Value of the marker header")
set(PLEXORADIAN_USE_SYSTEM_PROXY "1" CACHE STRING
    "0: web requests never go through the system's proxy settings")
set(PLEXORADIAN_MAX_BODY_MIB "1024" CACHE STRING
    "Largest response body the shell takes, in MiB (1 to 2000); a longer one fails its request")

# The real binary first: /usr/bin/chromium is a wrapper script.
find_program(PLEXORADIAN_CHROMIUM NAMES chromium chromium-browser
             HINTS /usr/lib/chromium
             PATHS /usr/bin
             DOC "Chromium executable the bundle's subprocess link points to")
