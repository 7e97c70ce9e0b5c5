.pragma library
// The requests of the transponder registration page to Portix live here.
