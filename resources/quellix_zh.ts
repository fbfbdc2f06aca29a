<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>About</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
</context>
<context>
    <name>AddDevice</name>
    <message>
        <source>(Custom name:</source>
        <translation>(自定义名：</translation>
    </message>
    <message>
        <source>Add bluetooth device</source>
        <translation>添加蓝牙量具</translation>
    </message>
    <message>
        <source>Search Device</source>
        <translation>搜索设备</translation>
    </message>
    <message>
        <source>Stop search</source>
        <translation>停止搜索</translation>
    </message>
</context>
<context>
    <name>QuellixReceiver</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Add bluetooth ruler</source>
        <translation>添加蓝牙量具</translation>
    </message>
    <message>
        <source>Add up to 8 devices.</source>
        <translation>最多添加8个设备。</translation>
    </message>
    <message>
        <source>Are you sure delete</source>
        <translation>确定删除</translation>
    </message>
    <message>
        <source>Bind</source>
        <translation>绑定</translation>
    </message>
    <message>
        <source>Bind or unbind</source>
        <translation>绑定或解绑</translation>
    </message>
    <message>
        <source>Bluetooth ruler name</source>
        <translation>蓝牙量具名称</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Del bluetooth ruler</source>
        <translation>删除蓝牙量具</translation>
    </message>
    <message>
        <source>Do you want to quit?</source>
        <translation>是否退出？</translation>
    </message>
    <message>
        <source>Do you want to reload?</source>
        <translation>是否重新加载？</translation>
    </message>
    <message>
        <source>Do you want to start?</source>
        <translation>是否开始？</translation>
    </message>
    <message>
        <source>Do you want to stop?</source>
        <translation>是否停止？</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Excel file path</source>
        <translation>Excel文件路径</translation>
    </message>
    <message>
        <source>Initial position</source>
        <translation>初始位置</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Mac</source>
        <translation>物理地址</translation>
    </message>
    <message>
        <source>Move direction</source>
        <translation>移动方向</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Please check the device that needs to be deleted first.</source>
        <translation>请先勾选需要删除的设备</translation>
    </message>
    <message>
        <source>Please select the items that need to be reloaded.</source>
        <translation>请选择需要重新加载的项。</translation>
    </message>
    <message>
        <source>Please select!</source>
        <translation>请选择！</translation>
    </message>
    <message>
        <source>Please stop before closing.</source>
        <translation>请先停止后再退出。</translation>
    </message>
    <message>
        <source>Prompt information</source>
        <translation>提示信息</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Reload file</source>
        <translation>重新加载文件</translation>
    </message>
    <message>
        <source>Reveive data</source>
        <translation>接收数据</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Select EXCEL File</source>
        <translation>EXCEL文件选择</translation>
    </message>
    <message>
        <source>Sheet</source>
        <translation>存储页面</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>System Option</source>
        <translation>系统选项</translation>
    </message>
    <message>
        <source>The device already exists.</source>
        <translation>设备已存在</translation>
    </message>
    <message>
        <source>The following files do not exist:</source>
        <translation>以下文件不存在：</translation>
    </message>
    <message>
        <source>The initial location format entered is incorrect.</source>
        <translation>初始位置格式有误</translation>
    </message>
    <message>
        <source>The settings cannot be saved. Check that this file can be written:</source>
        <translation>设置无法保存。请检查此文件是否可以写入：</translation>
    </message>
    <message>
        <source>Unbind</source>
        <translation>解绑</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>简体中文</translation>
    </message>
</context>
<context>
    <name>QFullScreen</name>
    <message>
        <source>Form</source>
        <translation></translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation></translation>
    </message>
</context>
</TS>
