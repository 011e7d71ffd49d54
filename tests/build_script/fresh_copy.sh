# Sourced by the tests that run build.sh on a copy of the tree.
# fresh_copy SOURCE-DIR DEST: the working tree as a fresh clone has it, less
# what .gitignore names (and .git).
fresh_copy() {
    local entry
    mkdir "$2"
    shopt -s nullglob dotglob
    for entry in "$1"/*; do
        case ${entry##*/} in
            .git | build | build-* | card.img) continue ;;
        esac
        cp -a "$entry" "$2/"
    done
    shopt -u nullglob dotglob
}
