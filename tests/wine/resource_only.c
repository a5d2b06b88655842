/* A DLL that carries only its version resource. */
int pelnix_resource_only_marker;
