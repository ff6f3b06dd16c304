; Quillmark language file: Chinese (the built-in texts).
; Every line of a form section is Component.Property=Value (a key without "." names a property
; of the form itself). Lists take their lines separated by "||". A value cannot contain "=", and
; a line with an empty value ends its section. A message that counts something may hold plural
; forms separated by "||": the form for one, then the form for every other count. Section
; Language names the language in its own words and the locale of the toolkit's own texts.

[Language]
Name=中文
Locale=zh_CN

[Messages]
MS_Error=错误
MS_Warning=警告
MS_Confirm=确认
MS_Info=提示
MS_NotExists=文件夹不存在！请重新选择合适的输出文件夹。
MS_NotWrite=没有权限写入，请重新选择合适的输出文件夹。
MS_StopConvert=确实要取消转换吗？
MS_SaveTo=转换后文件保存到：
MS_AddSource=请先添加需要转换的源文件
MS_Del1=从列表中移除选择的源文件，确定吗？
MS_Del2=从列表中移除所有源文件，确定吗？
MS_Ready=准备
MS_Press=正在处理
MS_Opening=正在打开...
MS_Succeed=文件转换成功！转换后文件被保存到：
MS_Fail=文件转换错误
MS_Canceled=转换被取消
MS_Size=尺寸:
MS_Open=打开
MS_Original=原始格式
MS_OpenError=文件打开错误
MS_HasErrFile=添加到列表时发现有重复或无法识别的文件，这些文件已被忽略。
MS_AllImages=图片文件
MS_AllFiles=所有文件
MS_ListInfo=共 %1 个，选择 %2 个
MS_CreateFolder=文件夹不存在。要创建它吗？
MS_HelpFail=无法打开帮助页面。帮助页面在：
MS_HelpMissing=找不到帮助页面。
MS_OpenFail=无法打开文件管理器。文件夹在：
MS_NotAdded=以下文件没有添加到列表中：
MS_NoFile=文件不存在
MS_Duplicate=已在列表中
MS_Unreadable=不是可以读取的图片
MS_ReadFail=无法读取文件
MS_WriteFail=无法写入文件
MS_PageWriteFail=无法写入页面
MS_DocumentFail=无法完成合并的文件
MS_PageMissing=需要第 %1 页，但文件只有 %2 页
MS_EmptyFile=空文件
MS_MergeWriteFail=无法写入合并的文件：%1
MS_Version=版本 %1
MS_NewText=文本
MS_Maximize=最大化
MS_Restore=还原

[FrmConvert]
BtnMenu.Hint=主菜单
BtnOpenDFolder.Hint=打开输出文件夹
BtnHelp.Hint=帮助
BtnSysMinSize.Hint=最小化
BtnSysClose.Hint=关闭
BtnAdd.Caption=添加源图
BtnStartConvert.Caption=开始转换
BtnClear.Hint=清除列表
PanelListInfo.Caption=点击“添加源图”或拖动图片文件到这里
ListViewFiles.Columns=文件||尺寸||路径
ComboBoxView.Items=源图||转换后效果||无
BtnOpenMB.Hint=打开模板文件
BtnSaveMB.Hint=当前设置保存为模板
TabSheetGeneral.Caption=常规
TabSheetSize.Caption=尺寸
TabSheetEffects.Caption=效果
TabSheetWatermark.Caption=水印
LabelOutputFolder.Caption=输出文件夹
BtnSelPath.Caption=更改
LabelOutputFormat.Caption=输出格式
LabelQuality.Caption=品质
LabelCompression.Caption=压缩
LabelMaxSize.Caption=最大尺寸
CheckBoxDPI.Caption=DPI
CheckBoxExif.Caption=保留EXIF(JPEG)
LabelColor.Caption=颜色
LabelPaper.Caption=纸张
LabelMargin.Caption=边距
LabelCm.Caption=cm
CheckBoxInOne.Caption=合并输出
CheckBoxIcoTran.Caption=透明处理
CheckBoxDelAP.Caption=移除透明通道
CheckBoxRotate.Caption=旋转
ComboBoxRote.Items=逆时针90度||顺时针90度||180度||垂直翻转||水平翻转
CheckBoxResize.Caption=调整大小
RadioGroupResize.Items=按比例||指定尺寸
LabelScale.Caption=比例
LabelPercent.Caption=%
LabelWidth.Caption=宽度
LabelHeight.Caption=高度
RadioGroupSize.Items=拉伸||拉伸剪切||适合
CheckBoxFill.Caption=填充空白
PanelColor.Hint=填充颜色
RadioGroupBright.Caption=亮度
RadioGroupBright.Items=增大||减小||无变化
LabelBrightValue.Caption=值
RadioGroupContrast.Caption=对比度
RadioGroupContrast.Items=增大||减小||无变化
LabelContrastValue.Caption=值
CheckBoxShuiYin.Caption=水印
BtnSelFile.Hint=打开水印文件
BtnWriteText.Hint=编辑文字水印
BtnSaveWM.Hint=保存为PNG
GroupBoxPos.Caption=位置
GroupBoxMargin.Caption=边距
LabelTrans.Caption=透明度
RzSpinEditTrans.Hint=0 - 255
LabelWmScale.Caption=比例 (%)
LabelState.Caption=正在转换...
BtnCancel.Caption=取消
PM_TopDelAll.Caption=移除所有
PM_TopDelSel.Caption=移除选择
PM_SelAll.Caption=全部选择
PM_SelNone.Caption=全部不选择
PM_SelD.Caption=反向选择
PM_DelAll.Caption=移除所有
PM_DelSel.Caption=移除选择
PM_Help.Caption=帮助
PM_Exit.Caption=退出
PopupMenuLug.Caption=语言
PM_Chinese.Caption=中文
PM_English.Caption=英语
PM_About.Caption=关于

[FrmSaveMsg]
BtnSysClose.Hint=关闭
BtnModify.Caption=更改
RadioButtonOPath.Caption=与源文件相同文件夹
LabelClash.Caption=如果该位置包含同名文件：
RadioButtonRename.Caption=重命名（命名规则：原文件名 - 数字）
RadioButtonCover.Caption=覆盖同名文件
BtnOk.Caption=确 定
BtnCancel.Caption=取 消

[FrmMultiSel]
Caption=提示
BtnSysClose.Hint=关闭
LabelCaption.Caption=文件中包含 %n 张图片
LabelAddPage.Caption=添加第
LabelPageSuffix.Caption=张图片
LabelAddAll.Caption=添加全部图片
BtnClose.Caption=确 定

[FrmEndMsg]
BtnSysClose.Hint=关闭
BtnOpen.Caption=打开文件夹
BtnClose.Caption=关 闭

[FrmTextWatermark]
BtnSysClose.Hint=关闭
LabelTip1.Caption=单击“添加文本”，然后在工作区上单击以添加文本对象。 您可以添加多个文本对象。
LabelTip2.Caption=双击工作区中的文本对象以编辑文本。
LabelTip3.Caption=选择一个文本对象并设置其参数(字体样式、旋转角度、阴影特效等)。
BtnAdd.Caption=添加文本
FontComboBoxName.Hint=字体名称
SpinEditFontSize.Hint=字体大小
ColorComboBoxFont.Hint=字体颜色
BtnBold.Hint=粗体
BtnItalic.Hint=斜体
BtnfsUnderline.Hint=下划线
SpinEditAngle.Hint=旋转角度
CheckBoxShadow.Caption=阴影
LabelWidth.Caption=宽度
LabelHeight.Caption=高度
LabelTran.Caption=透明度
LabelBackColor.Caption=背景颜色
BtnFit.Hint=适合
BtnReal.Hint=实际尺寸
BtnZoomIn.Hint=放大
BtnZoomOut.Hint=缩小
BtnOk.Caption=确 定
BtnCancel.Caption=取 消

[FrmErrorList]
BtnSysClose.Hint=关闭
ListErrors.Columns=文件||原因
BtnCopy.Caption=复制
BtnSaveList.Caption=保存...
BtnClose.Caption=关 闭

[FrmAbout]
Caption=关于 Quillmark
BtnSysClose.Hint=关闭
LabelDescription.Caption=批量图片转换器
LabelLibraries.Caption=Quillmark 使用以下程序库，各自遵循其许可证：
ListLibraries.Columns=程序库||版本||许可证
BtnClose.Caption=关 闭
