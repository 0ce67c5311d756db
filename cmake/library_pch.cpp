// The translation unit that builds the libraries' shared precompiled header (see kestrova.cmake).
