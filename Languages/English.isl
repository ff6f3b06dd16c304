; Quillmark language file: English.
; Every line of a form section is Component.Property=Value (a key without "." names a property
; of the form itself). Lists take their lines separated by "||". A value cannot contain "=", and
; a line with an empty value ends its section. A message that counts something may hold plural
; forms separated by "||": the form for one, then the form for every other count. Section
; Language names the language in its own words and the locale of the toolkit's own texts.

[Language]
Name=English
Locale=en

[Messages]
MS_Error=Error
MS_Warning=Warning
MS_Confirm=Confirm
MS_Info=Information
MS_NotExists=The folder does not exist. Please choose a suitable output folder.
MS_NotWrite=You have no permission to write to this folder. Please choose a suitable output folder.
MS_StopConvert=Do you really want to cancel the conversion?
MS_SaveTo=Save the converted files to:
MS_AddSource=Please add the source files to convert first.
MS_Del1=Remove the selected source files from the list?
MS_Del2=Remove all source files from the list?
MS_Ready=Ready
MS_Press=Processing
MS_Opening=Opening...
MS_Succeed=The files were converted successfully. The converted files were saved to:
MS_Fail=These files could not be converted
MS_Canceled=The conversion was canceled.
MS_Size=Size:
MS_Open=Open
MS_Original=Original format
MS_OpenError=The file cannot be opened.
MS_HasErrFile=Some of the files were already in the list or are not images that can be read. They were skipped.
MS_AllImages=All images
MS_AllFiles=All files
MS_ListInfo=%1 file, %2 selected||%1 files, %2 selected
MS_CreateFolder=The folder does not exist. Do you want to create it?
MS_HelpFail=The help page cannot be shown: no program to view it could be started. The help page is here:
MS_HelpMissing=The help page was not found.
MS_OpenFail=The file manager cannot be started. The folder is here:
MS_NotAdded=These files were not added to the list:
MS_NoFile=no such file
MS_Duplicate=already in the list
MS_Unreadable=not an image that can be read
MS_ReadFail=the file cannot be read
MS_WriteFail=the file cannot be written
MS_PageWriteFail=the page cannot be written
MS_DocumentFail=the merged file cannot be completed
MS_PageMissing=page %1 asked for, but the file has %2 page||page %1 asked for, but the file has %2 pages
MS_EmptyFile=empty file
MS_MergeWriteFail=the merged file could not be written: %1
MS_Version=Version %1
MS_NewText=Text
MS_Maximize=Maximize
MS_Restore=Restore

[FrmConvert]
BtnMenu.Hint=Main menu
BtnOpenDFolder.Hint=Open output folder
BtnHelp.Hint=Help
BtnSysMinSize.Hint=Minimize
BtnSysClose.Hint=Close
BtnAdd.Caption=Add images
BtnStartConvert.Caption=Convert
BtnClear.Hint=Clear list
PanelListInfo.Caption=Click "Add images" or drag image files here
ListViewFiles.Columns=File||Size||Folder
ComboBoxView.Items=Source||Result||None
BtnOpenMB.Hint=Open template file
BtnSaveMB.Hint=Save current settings as template
TabSheetGeneral.Caption=General
TabSheetSize.Caption=Size
TabSheetEffects.Caption=Effects
TabSheetWatermark.Caption=Watermark
LabelOutputFolder.Caption=Output folder
BtnSelPath.Caption=Change
LabelOutputFormat.Caption=Output format
LabelQuality.Caption=Quality
LabelCompression.Caption=Compression
LabelMaxSize.Caption=Maximum size
CheckBoxDPI.Caption=DPI
CheckBoxExif.Caption=Keep EXIF (JPEG)
LabelColor.Caption=Colors
LabelPaper.Caption=Paper
LabelMargin.Caption=Margin
LabelCm.Caption=cm
CheckBoxInOne.Caption=Merge into one file
CheckBoxIcoTran.Caption=Transparent background
CheckBoxDelAP.Caption=Remove alpha channel
CheckBoxRotate.Caption=Rotate
ComboBoxRote.Items=90° counterclockwise||90° clockwise||180°||Flip vertically||Flip horizontally
CheckBoxResize.Caption=Resize
RadioGroupResize.Items=By percentage||To size
LabelScale.Caption=Scale
LabelPercent.Caption=%
LabelWidth.Caption=Width
LabelHeight.Caption=Height
RadioGroupSize.Items=Stretch||Stretch and crop||Fit
CheckBoxFill.Caption=Fill empty space
PanelColor.Hint=Fill color
RadioGroupBright.Caption=Brightness
RadioGroupBright.Items=Increase||Decrease||No change
LabelBrightValue.Caption=Value
RadioGroupContrast.Caption=Contrast
RadioGroupContrast.Items=Increase||Decrease||No change
LabelContrastValue.Caption=Value
CheckBoxShuiYin.Caption=Watermark
BtnSelFile.Hint=Open watermark image
BtnWriteText.Hint=Edit text watermark
BtnSaveWM.Hint=Save as PNG
GroupBoxPos.Caption=Position
GroupBoxMargin.Caption=Margin
LabelTrans.Caption=Opacity
RzSpinEditTrans.Hint=0 - 255
LabelWmScale.Caption=Scale (%)
LabelState.Caption=Converting...
BtnCancel.Caption=Cancel
PM_TopDelAll.Caption=Remove all
PM_TopDelSel.Caption=Remove selected
PM_SelAll.Caption=Select all
PM_SelNone.Caption=Select none
PM_SelD.Caption=Invert selection
PM_DelAll.Caption=Remove all
PM_DelSel.Caption=Remove selected
PM_Help.Caption=Help
PM_Exit.Caption=Exit
PopupMenuLug.Caption=Language
PM_Chinese.Caption=Chinese
PM_English.Caption=English
PM_About.Caption=About

[FrmSaveMsg]
BtnSysClose.Hint=Close
BtnModify.Caption=Change
RadioButtonOPath.Caption=Same folder as the source file
LabelClash.Caption=If this location holds a file of the same name:
RadioButtonRename.Caption=Rename (rule: original name - number)
RadioButtonCover.Caption=Overwrite the file of the same name
BtnOk.Caption=OK
BtnCancel.Caption=Cancel

[FrmMultiSel]
Caption=Information
BtnSysClose.Hint=Close
LabelCaption.Caption=The file contains %n images
LabelAddPage.Caption=Add image no.
LabelPageSuffix.Caption=only
LabelAddAll.Caption=Add all images
BtnClose.Caption=OK

[FrmEndMsg]
BtnSysClose.Hint=Close
BtnOpen.Caption=Open folder
BtnClose.Caption=Close

[FrmTextWatermark]
BtnSysClose.Hint=Close
LabelTip1.Caption=Click "Add text", then click in the work area to add a text object. You can add several text objects.
LabelTip2.Caption=Double-click a text object in the work area to edit its text.
LabelTip3.Caption=Select a text object to set its font style, rotation angle, shadow and so on.
BtnAdd.Caption=Add text
FontComboBoxName.Hint=Font name
SpinEditFontSize.Hint=Font size
ColorComboBoxFont.Hint=Font color
BtnBold.Hint=Bold
BtnItalic.Hint=Italic
BtnfsUnderline.Hint=Underline
SpinEditAngle.Hint=Rotation angle
CheckBoxShadow.Caption=Shadow
LabelWidth.Caption=Width
LabelHeight.Caption=Height
LabelTran.Caption=Opacity
LabelBackColor.Caption=Background color
BtnFit.Hint=Fit
BtnReal.Hint=Actual size
BtnZoomIn.Hint=Zoom in
BtnZoomOut.Hint=Zoom out
BtnOk.Caption=OK
BtnCancel.Caption=Cancel

[FrmErrorList]
BtnSysClose.Hint=Close
ListErrors.Columns=File||Reason
BtnCopy.Caption=Copy
BtnSaveList.Caption=Save...
BtnClose.Caption=Close

[FrmAbout]
Caption=About Quillmark
BtnSysClose.Hint=Close
LabelDescription.Caption=Batch image converter
LabelLibraries.Caption=Quillmark is built with these libraries, each under its own licence:
ListLibraries.Columns=Library||Version||Licence
BtnClose.Caption=Close
