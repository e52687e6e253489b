/* The three images the setup carries, embedded byte for byte in a read-only section. The
   setup is linked with 4 KiB file alignment (-Wl,--file-alignment,4096 on yuxa-setup in
   CMakeLists.txt), so that the loader maps them straight from the file. The setup build
   assembles a copy of this file with `setup` and the three image paths defined (yuxa_images
   in cmake/Images.cmake); the uninstaller build assembles it without them and carries three
   empty images. */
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
