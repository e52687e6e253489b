/* The three images the setup carries, embedded byte for byte in a read-only section with
   4 KiB file alignment, so that the loader maps them straight from the file. The uninstaller
   build is assembled without `setup` and carries three empty images. */
    .section .rdata$images, "dr"

    .p2align 4
    .globl yuxaAppImage, yuxaAppImageEnd
yuxaAppImage:
#ifdef setup
    .incbin APP_IMAGE
#endif
yuxaAppImageEnd:

    .p2align 4
    .globl yuxaUninstallerImage, yuxaUninstallerImageEnd
yuxaUninstallerImage:
#ifdef setup
    .incbin UNINSTALLER_IMAGE
#endif
yuxaUninstallerImageEnd:

    .p2align 4
    .globl yuxaSetupIcon, yuxaSetupIconEnd
yuxaSetupIcon:
#ifdef setup
    .incbin SETUP_ICON
#endif
yuxaSetupIconEnd:
