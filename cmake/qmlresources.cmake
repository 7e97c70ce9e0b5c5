# The resource list of the views, written from the files under qml/: a view, component or script
# added there is carried into the program without a list to keep by hand. Every file keeps its
# path below qml/ under the prefix "qml/"; the Quick Controls configuration sits at the root,
# where Qt Quick Controls reads it.
#
# hv_qml_resources(<out_var>) writes <build>/qml.qrc and compiles the views in it ahead of time.
function(hv_qml_resources out_var)
    set(qml_dir ${CMAKE_SOURCE_DIR}/qml)
    file(GLOB_RECURSE qml_files CONFIGURE_DEPENDS RELATIVE ${qml_dir} ${qml_dir}/*)
    list(SORT qml_files)
    set(entries "")
    foreach(file IN LISTS qml_files)
        if(file STREQUAL "qtquickcontrols2.conf")
            set(alias ${file})
        else()
            set(alias qml/${file})
        endif()
        string(APPEND entries "        <file alias=\"${alias}\">${qml_dir}/${file}</file>\n")
    endforeach()
    set(qrc ${CMAKE_BINARY_DIR}/qml.qrc)
    # Written through a copy, so that an unchanged list does not rebuild the resources.
    file(WRITE ${qrc}.new "<RCC>\n    <qresource prefix=\"/\">\n${entries}    </qresource>\n</RCC>\n")
    configure_file(${qrc}.new ${qrc} COPYONLY)
    qtquick_compiler_add_resources(resources ${qrc})
    set(${out_var} ${resources} PARENT_SCOPE)
endfunction()
