# kestrava_forwarding_headers(<folder> <base> <headers...>)
# Writes <folder>/<header> for each header (a path under <base>), holding only
# an #include of the real one. A target given <folder> as an include folder
# sees these headers under their usual include strings and no others beside
# them: the walls between the parts of a library are in their include folders.
function(kestrava_forwarding_headers folder base)
  foreach(header IN LISTS ARGN)
    get_filename_component(dir ${folder}/${header} DIRECTORY)
    # Relative, so that build trees of one layout share their compiler cache.
    file(RELATIVE_PATH real ${dir} ${base}/${header})
    file(CONFIGURE OUTPUT ${folder}/${header} CONTENT "#include \"${real}\"\n")
  endforeach()
endfunction()
